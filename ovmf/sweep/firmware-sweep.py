#!/usr/bin/env python3
"""make firmware-sweep: every driver call that can fail failed in turn, and
power cuts, in OVMF (ovmf/sweep/sweep.py; --help gives the options)."""
import sys

import benchpath  # noqa: F401  (the tree on the import path)
from ovmf.sweep import sweep

if __name__ == "__main__":
    sys.exit(sweep.main())
