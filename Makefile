# make run    install what is missing, build the receiver and run it
# make test   install what is missing, build everything and run every test
# make build  just build (Release, in build/)
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: run test build deps deps-test bench clean

run: deps build
	./$(BUILD)/vintrale

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

deps:
	sh scripts/install-deps.sh

deps-test:
	sh scripts/install-deps.sh test

test: deps-test
	sh scripts/test.sh

bench: deps-test build
	./$(BUILD)/bench/core_bench

clean:
	rm -rf build build-*
