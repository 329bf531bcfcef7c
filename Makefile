# make run    install what is missing, build the receiver and run it
# make test   install what is missing, build everything and run every test
# make build  just build (Release, in build/)
# make bench, make bench-load, make bench-memory   the benchmarks (see README)
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: run test build deps deps-test deps-bench bench bench-load bench-memory clean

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

deps-bench:
	sh scripts/install-deps.sh bench

bench: deps-test build
	./$(BUILD)/bench/core_bench

bench-load: deps-test deps-bench build
	bash bench/load/run.sh $(BUILD)/vintrale

bench-memory: deps-test deps-bench build
	python3 bench/memory/probe.py $(BUILD)/vintrale $(BUILD)/bench/listen_reference

clean:
	rm -rf build build-*
