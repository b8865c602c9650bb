#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots FeatureSyncDxe in real firmware through a plan and judges every
boot (bench/ovmf/runner/planrun.py; --help lists the plan's letters, inputs and
stages)."""
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.runner import planrun

if __name__ == "__main__":
    sys.exit(planrun.main())
