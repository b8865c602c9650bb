#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""make firmware-sweep: every driver call that can fail failed in turn, and
power cuts, in OVMF (bench/ovmf/sweep/sweep.py; --help gives the options)."""
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.sweep import sweep

if __name__ == "__main__":
    sys.exit(sweep.main())
