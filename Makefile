# make run    install what is missing, build the receiver and run it
# make test   install what is missing, build everything and run every test
# make build  just build (Release, in build/)
# make lint   clang-format (check only) over every C++ file, clang-tidy over src/
# make windows  cross-build build-win/vintrale.exe (Windows x86-64 console program)
# make zip      out/vintrale-<version>-windows-x86_64.zip
# make deb      out/vintrale_<version>_amd64.deb
# make release  both, and out/SHA256SUMS
# make bench, make bench-load, make bench-memory   the benchmarks (see README)
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: run test build lint deps deps-test deps-bench bench bench-load bench-memory clean windows zip deb release

# Standard output is the receiver's alone: installing, configuring and
# building (and make's own lines) go to standard error.
run:
	@$(MAKE) --no-print-directory deps build >&2
	@./$(BUILD)/vintrale

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

deps:
	sh scripts/install-deps.sh

deps-test:
	sh scripts/install-deps.sh test

test: deps-test
	sh scripts/test.sh

lint: deps-test
	sh scripts/lint.sh

deps-bench:
	sh scripts/install-deps.sh bench

bench: deps-test build
	./$(BUILD)/bench/core_bench

windows: deps-test
	cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build build-win

zip: deps-test
	sh scripts/package.sh zip

deb: deps-test
	sh scripts/package.sh deb

release: deps-test
	sh scripts/package.sh release

bench-load: deps-test deps-bench build
	bash bench/load/run.sh $(BUILD)/vintrale

bench-memory: deps-test deps-bench build
	python3 bench/memory/probe.py $(BUILD)/vintrale $(BUILD)/bench/listen_reference

clean:
	rm -rf build build-*
