# The front door: every target installs what it needs first.
BUILD_DIR ?= build
FUZZ_DIR  ?= build-fuzz
JOBS      ?= $(shell nproc)
FUZZ_SECONDS ?= 20
# Where tools/fetch-peers.sh unpacks the TFTP server the tests and benchmarks
# use but that must not be installed (atftpd); the tests and benchmarks that
# make runs find it through VX_ATFTPD.
PEERS_DIR ?= /var/cache/vxtools-peers
export VX_PEERS_DIR := $(PEERS_DIR)
export VX_ATFTPD ?= $(PEERS_DIR)/atftpd/usr/sbin/atftpd

.PHONY: all deps build test test-asan test-tsan demo bench bench-fleet fuzz clean

all: build

deps:
	@tools/install-deps.sh

# The settings of each build live in CMakePresets.json.
$(BUILD_DIR)/build.ninja: | deps
	cmake --preset default -B $(BUILD_DIR)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The unit tests built and run under AddressSanitizer with UBSan, and under
# ThreadSanitizer, each in its own build folder (build-asan/, build-tsan/).
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

demo: build
	tests/lab/demo.sh $(BUILD_DIR)

bench: build
	bench/run.sh $(BUILD_DIR)

bench-fleet: build
	bench/bench_fleet.sh $(BUILD_DIR)
	bench/bench_scale.sh $(BUILD_DIR)

fuzz: deps
	cmake --preset fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) build-asan build-tsan

# The Debian package, laid out for /usr: build/vxtools_<version>_<arch>.deb.
.PHONY: package package-test
package: deps $(BUILD_DIR)/build.ninja
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vxtools vx_packaging_docs
	cd $(BUILD_DIR) && cpack -G DEB

# Installs the package into a fresh Debian 12 root and runs it there (root,
# a few minutes; see tests/package/install_test.sh).
package-test: package
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vx_emulator x11_helper
	tests/package/install_test.sh $(BUILD_DIR)
