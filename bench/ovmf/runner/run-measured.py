#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""PCR1 on the measured platform across the driver's decisions and without
the driver (ovmf/runner/measured.py)."""
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.runner import measured

if __name__ == "__main__":
    sys.exit(measured.main())
