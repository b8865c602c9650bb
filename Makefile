# FeatureSyncDxe: `make` builds the image and the tests, `make test` runs
# every test, `make run` boots the driver through three boots.

BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

PACKAGES = cmake ninja-build make clang lld llvm googletest libgtest-dev libgmock-dev \
           qemu-system-x86 ovmf python3

.PHONY: all image test run run-host configure packages clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: packages
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

packages:
	@scripts/ensure-packages.sh $(PACKAGES)

# Only the PE32+ image, build/FeatureSyncDxe.efi.
image: configure
	cmake --build $(BUILD) --target FeatureSyncDxe

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Boots the driver in OVMF under QEMU: PLAN has a letter per boot
# (1 feature on, 0 off, - never ready, x failing entry point).
PLAN ?= 10-
run: all
	python3 firmware/run-ovmf.py --build $(BUILD) --plan $(PLAN)

# The same boots on the host firmware model.
run-host: all
	$(BUILD)/tools/FeatureSyncHostRun $(PLAN)

clean:
	rm -rf $(BUILD)
