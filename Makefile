# FeatureSyncDxe: `make` builds the image and the tests, `make test` runs
# every test, `make run` boots the driver through three boots.

BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

BUILD_PACKAGES = cmake ninja-build make clang lld llvm googletest libgtest-dev libgmock-dev
RUN_PACKAGES   = qemu-system-x86 ovmf mtools python3

.PHONY: all image test run configure packages clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: packages
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

packages:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

# Only the PE32+ image, build/FeatureSyncDxe.efi.
image: configure
	cmake --build $(BUILD) --target FeatureSyncDxe

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: all
	$(BUILD)/tools/FeatureSyncHostRun

clean:
	rm -rf $(BUILD)
