# SPDX-License-Identifier: BSD-2-Clause-Patent
# FeatureSyncDxe: `make` builds the image and the tests, `make check` runs
# the host tests, `make test` every test, `make run` boots the driver through
# three boots, `make release` writes the versioned release archive,
# `make edk2-platform` builds OVMF from source with the released package.

BUILD      ?= build
SANITIZE   ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

PACKAGES = cmake ninja-build make clang lld llvm libclang-rt-14-dev googletest libgtest-dev \
           libgmock-dev libbenchmark-dev libssl-dev valgrind qemu-system-x86 ovmf python3 patch \
           uefitool-cli sbsigntool openssl dmidecode busybox-static e2fsprogs \
           build-essential dpkg-dev uuid-dev nasm acpica-tools swtpm

.PHONY: all image check release test run run-host linux signed firmware-sweep combinations mutants edk2-platform \
        platform-image sanitize coverage fuzz bench configure packages clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: packages
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

packages:
	@cmake/ensure-packages.sh $(PACKAGES)

# Only the PE32+ image, build/FeatureSyncDxe.efi.
image: configure
	cmake --build $(BUILD) --target FeatureSyncDxe

# build/release/FeatureSyncPkg-VERSION.tar.gz, VERSION the package's in
# FeatureSyncDxe.json: the EDK II package, the FFS files, LICENSE,
# CHANGELOG.md, the package README and SHA256SUMS under FeatureSyncPkg-VERSION/,
# every member dated by CHANGELOG.md's section for VERSION (00:00 UTC); the
# same bytes from every clean build.
release: configure
	cmake --build $(BUILD) --target FeatureSyncRelease

# The host tests again under ASan and UBSan, with both fuzz targets run
# briefly; the driver's shared object there also counts its lines and
# branches for coverage.
SANITIZE_ARGS = $(CMAKE_ARGS) -DFEATURESYNC_SANITIZE=ON -DFEATURESYNC_FUZZ=ON -DFEATURESYNC_COVERAGE=ON \
  -DFEATURESYNC_IMAGES=OFF $(if $(FUZZ_SECONDS_IN_TEST),-DFUZZ_SECONDS_IN_TEST=$(FUZZ_SECONDS_IN_TEST))
sanitize: packages
	cmake -S . -B $(SANITIZE) $(SANITIZE_ARGS) >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

# The host tests alone, seconds in a built tree: no QEMU, no
# EDK II build, no sanitizer build. It leaves to make test the tests labelled
# qemu (the OVMF runs, the firmware sweeps, the guard probe, Secure Boot, the
# machine's TPM), edk2 (the
# package against the strict platform's EDK II build and BaseTools) and
# long (the combinations set, the reproducibility build), and everything of
# the sanitizer build (ASan and UBSan, fuzzing, coverage). A test that boots
# QEMU without its label fails here (bench/ovmf/runner/machine.py).
check: all
	@rm -f $(BUILD)/reliability-summary.txt
	FEATURESYNC_HOST_TESTS_ONLY=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '^(qemu|edk2|long)$$'

# FUZZ_SECONDS_IN_TEST=N runs each fuzz target N s in the tests (bench/fuzz/CMakeLists.txt: 20).
test: all linux sanitize
	cmake --build $(BUILD) --target StrictPlatform
	@rm -f $(BUILD)/reliability-summary.txt
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@rm -f $(SANITIZE)/fuzz-summary.txt
	$(SANITIZED_TESTS)
	@sort $(BUILD)/reliability-summary.txt
	@cat $(SANITIZE)/fuzz-summary.txt
	@bench/scripts/coverage.sh --total $(SANITIZE)

# The sanitizer build's tests, their coverage counters (in profiles/) afresh.
SANITIZED_TESTS = rm -rf $(SANITIZE)/profiles && ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# Line and branch coverage of the driver's own code over the sanitizer
# build's tests, per file.
coverage: sanitize
	$(SANITIZED_TESTS)
	bench/scripts/coverage.sh $(SANITIZE)

# Each fuzz target for FUZZ_SECONDS over its seeds.
FUZZ_SECONDS ?= 300
fuzz: sanitize
	bench/fuzz/run-fuzz.sh $(SANITIZE)/bench/fuzz/FuzzReadyToBoot bench/fuzz/corpus/ReadyToBoot $(FUZZ_SECONDS)
	bench/fuzz/run-fuzz.sh $(SANITIZE)/bench/fuzz/FuzzStartup bench/fuzz/corpus/Startup $(FUZZ_SECONDS)

# OVMF built from Debian's source of the installed ovmf package, with the
# driver's EDK II package as the release ships it (the archive unpacked under
# build/release/unpacked, its SHA256SUMS checked) in its DSC and FDF, in five
# flavours: build/platform/OVMF_CODE.fd (RELEASE, Debian's flags),
# build/platform/OVMF_CODE.strict.fd (DEBUG, ASSERTs fatal, Heap Guard,
# null-pointer detection), build/platform/OVMF_CODE.strict-smm.fd (the
# same with the variables behind SMM, the guards in SMM too) and
# build/platform/OVMF_CODE.strict-policy.fd (strict with the platform's
# variable policy module; not in make test), build/platform/OVMF_CODE.strict-measured.fd
# (strict with the TPM 2.0 stack and EDK II's SMBIOS measurement, and its
# bare image without the stand-in and the driver; not in make test). The source and
# BaseTools are cached in build/edk2.
edk2-platform: all
	cmake --build $(BUILD) --target Edk2Platform

# FIRMWARE picks the image the runs boot (bench/ovmf/runner/machine.py's FIRMWARES):
# spliced (Debian's binary OVMF with the project's FFS files added; the
# default), spliced-policy (the same with the platform's variable policy
# module), smm (the same into Debian's Secure Boot OVMF, its variables
# behind SMM, keys not enrolled), smm-enforcing (that with the snakeoil keys:
# Secure Boot enforcing, so no Linux), spliced-smbios3 and smm-smbios3
# (spliced and smm booted with QEMU's 64-bit SMBIOS entry point: a 3.x table
# beside the 2.x one), release, strict, strict-smm, strict-policy or
# strict-measured (built from source as above, first if need be).
FIRMWARE ?= spliced
platform-image: all
	$(if $(filter release,$(FIRMWARE)),cmake --build $(BUILD) --target ReleasePlatform)
	$(if $(filter strict,$(FIRMWARE)),cmake --build $(BUILD) --target StrictPlatform)
	$(if $(filter strict-smm,$(FIRMWARE)),cmake --build $(BUILD) --target StrictSmmPlatform)
	$(if $(filter strict-policy,$(FIRMWARE)),cmake --build $(BUILD) --target StrictPolicyPlatform)
	$(if $(filter strict-measured,$(FIRMWARE)),cmake --build $(BUILD) --target StrictMeasuredPlatform)

# Boots the firmware image (OVMF with the driver in its DXE volume) under
# QEMU: PLAN has a letter per boot (bench/tables/RunPlan.def; its default plan
# when not given); after the last boot Linux reads the table back.
PLAN ?=
# Under enforcing Secure Boot the firmware starts no unsigned kernel: no Linux.
# TPM=1 gives the machine a TPM 2.0 (swtpm; strict-measured always has one):
# Linux then reads PCR1 and the event log, which the runner replays.
TPM ?=
run: all linux platform-image
	python3 bench/ovmf/runner/run-ovmf.py --build $(BUILD) --firmware $(FIRMWARE) $(if $(PLAN),'--plan=$(PLAN)') \
	  $(if $(filter smm-enforcing,$(FIRMWARE)),,--linux) $(if $(filter 1,$(TPM)),--tpm) \
	  --hostrun $(BUILD)/bench/tools/FeatureSyncHostRun

# The driver signed for Secure Boot, for platforms that load it from a boot
# option; an encrypted KEY takes its passphrase from KEY_PASSPHRASE.
KEY  ?= /usr/share/ovmf/PkKek-1-snakeoil.key
CERT ?= /usr/share/ovmf/PkKek-1-snakeoil.pem
signed: image
	package/signing/sign-image.sh --key $(KEY) --cert $(CERT) $(BUILD)/FeatureSyncDxe.efi \
	  $(BUILD)/FeatureSyncDxe.signed.efi

# The same boots on the host firmware model.
run-host: all
	$(BUILD)/bench/tools/FeatureSyncHostRun $(PLAN) | python3 bench/ovmf/runner/bootreport.py

# The kernel and initramfs that read the table back (fetched once).
linux: configure
	cmake --build $(BUILD) --target LinuxReader

# Every driver call of the three-boot sequence that can fail failed in turn,
# and power cuts, in OVMF; it prints its figures (docs/TESTING.md, Sweeps).
firmware-sweep: all platform-image
	python3 bench/ovmf/sweep/firmware-sweep.py --build $(BUILD) --firmware $(FIRMWARE) --jobs $(JOBS) \
	  --hostrun $(BUILD)/bench/tools/FeatureSyncHostRun

# Every combination set of failed calls and cuts on the host model against
# the rules' model, and COMBINATIONS_RANDOM random ones; it prints its
# figures.
COMBINATIONS_RANDOM ?= 1000000
combinations: all
	$(BUILD)/bench/tools/FeatureSyncCombinations --all --random $(COMBINATIONS_RANDOM) --jobs $(JOBS) --progress

# Each wrong driver and bench fault of bench/mutants/ applied to a scratch
# copy of the tree (under build/mutants/, a worker per two JOBS; a sanitizer
# build beside it for a patch that names a fuzz target), built and
# judged by the tests its header names: each must be caught.
mutants: all linux
	python3 bench/mutants/run-mutants.py --build $(BUILD) --jobs $(JOBS) --cmake-args "$(CMAKE_ARGS)" \
	  --sanitize-args "$(SANITIZE_ARGS)"

# Image size, firmware calls, instructions per boot and the scan's speed.
bench: all
	bench/cost/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE)
