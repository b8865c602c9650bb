#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Builds the Linux of the run: build-linux.py --out OUT [--cache CACHE]
(bench/ovmf/linux/initramfs.py says what it builds)."""
import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.linux import initramfs

if __name__ == "__main__":
    initramfs.main()
