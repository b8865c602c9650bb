# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The host side's one runner: FeatureSyncHostRun, for the rules' model
(--expect), the host model's run of the same driver, a plan's reading
(--describe), or the judge of a run's report lines (--judge, which reads
them on standard input). A run that crashes, fails or does not end raises
HostSideError, which says which; the firmware's own findings are judged
before any of these runs.
"""
import os
import signal
import subprocess


# A host run of a whole plan takes milliseconds; one that runs this long
# loops (the host model runs the driver, hangs and all).
SECONDS = 60


class HostSideError(RuntimeError):
    pass


def run(hostrun, *arguments, stdin=None):
    """FeatureSyncHostRun's standard output for the arguments, given stdin (text) to read."""
    command = f"{os.path.basename(hostrun)} {' '.join(arguments)}"
    try:
        done = subprocess.run([hostrun, *arguments], input=stdin, capture_output=True, text=True,
                              timeout=SECONDS)
    except subprocess.TimeoutExpired as error:
        raise HostSideError(f"{command} did not end within {SECONDS} s (a hang)") from error
    except OSError as error:
        raise HostSideError(f"{command}: {error}") from error
    if done.returncode < 0:
        name = signal.Signals(-done.returncode).name
        raise HostSideError(f"{command} crashed ({name}): {done.stderr.strip() or 'no message'}")
    if done.returncode != 0:
        raise HostSideError(f"{command} failed (status {done.returncode}): {done.stderr.strip()}")
    return done.stdout
