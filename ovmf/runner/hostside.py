"""The host side's one runner: FeatureSyncHostRun, for the rules' model
(--expect), the host model's run of the same driver, or a plan's reading
(--describe). A run that crashes or fails raises HostSideError, which says
which; the firmware's own findings are judged before any of these runs.
"""
import os
import signal
import subprocess


class HostSideError(RuntimeError):
    pass


def run(hostrun, *arguments):
    """FeatureSyncHostRun's standard output for the arguments."""
    command = f"{os.path.basename(hostrun)} {' '.join(arguments)}"
    try:
        done = subprocess.run([hostrun, *arguments], capture_output=True, text=True)
    except OSError as error:
        raise HostSideError(f"{command}: {error}") from error
    if done.returncode < 0:
        name = signal.Signals(-done.returncode).name
        raise HostSideError(f"{command} crashed ({name}): {done.stderr.strip() or 'no message'}")
    if done.returncode != 0:
        raise HostSideError(f"{command} failed (status {done.returncode}): {done.stderr.strip()}")
    return done.stdout
