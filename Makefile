# The front door: every target installs what it needs first.
BUILD_DIR ?= build
FUZZ_DIR  ?= build-fuzz
JOBS      ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: all deps build test demo bench fuzz clean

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

demo: build
	tests/lab/demo.sh $(BUILD_DIR)

bench: build
	bench/run.sh $(BUILD_DIR)

fuzz: deps
	cmake --preset fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
