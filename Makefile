# make run      install what building the receiver needs, build the receiver alone, run it
#               (from another directory: make -s -C DIR run, see below)
# make deps     only install what make run needs, e.g. while online, to build later offline;
#               make deps-SET installs a set of scripts/install-deps.sh (deps-test, ...)
# make test     install what the tests need, build everything and run every test
# make build    build everything, tests and benchmarks included (Release, in build/);
#               installs nothing (make test and make bench do)
# make lint     clang-format (check only) over every C++ file, clang-tidy over src/
# make windows  cross-build build-win/vintrale.exe (Windows x86-64 console program)
# make zip      out/vintrale-<version>-windows-x86_64.zip
# make deb      out/vintrale_<version>_amd64.deb
# make release  the zip, the .deb, the static Linux programs (x86-64, aarch64), the
#               source archive, and out/SHA256SUMS for them all
# make bench, make bench-load, make bench-memory   the benchmarks (see CONTRIBUTING.md)
#               make bench-latency: short hand-offs beside long posts
# Each installs what it needs and nothing more (scripts/install-deps.sh names the sets).
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: run receiver test build bench-build lint deps bench bench-load bench-memory bench-latency \
  clean windows zip deb release

# Standard output is the receiver's alone: installing, configuring and
# building (and the sub-make's lines) go to standard error. The one thing
# this file cannot redirect is make's own "Entering directory" line: a
# top-level make that changes directory (-C) or is told -w prints it on
# standard output before it reads this file, and "Leaving directory" when
# it ends. Such a make has "w" among the one-letter flags that open
# MAKEFLAGS; -s or --no-print-directory takes it away. So that those lines
# never reach a downloader in front of the links, run refuses that case
# before it installs or builds anything, and says how to call it instead.
print_directory := $(if $(filter 0,$(MAKELEVEL)),$(findstring w,$(filter-out -%,$(firstword $(MAKEFLAGS)))))

run:
ifneq ($(print_directory),)
	@echo "make run: make prints 'Entering directory' and 'Leaving directory' lines on" >&2
	@echo "standard output when it changes directory (-C) or is told -w, and they would" >&2
	@echo "reach whatever reads the links. Run it as  make -s -C $(CURDIR) run" >&2
	@echo "or as  cd $(CURDIR) && make run" >&2
	@exit 2
endif
	@$(MAKE) --no-print-directory deps receiver >&2
	@$(BUILD)/vintrale

# The receiver alone: no tests, no benchmarks, so nothing but the build set
# of packages is needed.
receiver:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF
	cmake --build $(BUILD) --target vintrale

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DVINTRALE_TESTS=ON -DVINTRALE_BENCH=ON
	cmake --build $(BUILD)

# The receiver and the benchmarks, without the tests (and so without
# GoogleTest).
bench-build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=ON
	cmake --build $(BUILD) --target vintrale core_bench listen_reference

deps:
	sh scripts/install-deps.sh

deps-%:
	sh scripts/install-deps.sh $*

test: deps-test
	sh scripts/test.sh

lint: deps-test
	sh scripts/lint.sh

bench: deps-bench bench-build
	./$(BUILD)/bench/core_bench

windows: deps-windows
	cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build build-win

zip: deps-zip
	sh scripts/package.sh zip

deb: deps-deb
	sh scripts/package.sh deb

release: deps-release
	sh scripts/package.sh release

bench-load: deps-bench bench-build
	bash bench/load/run.sh $(BUILD)/vintrale
	bash bench/load/scaling.sh $(BUILD)/vintrale
	bash bench/load/allocations.sh $(BUILD)/vintrale

bench-memory: deps-bench bench-build
	python3 bench/memory/probe.py $(BUILD)/vintrale $(BUILD)/bench/listen_reference

bench-latency: deps-bench bench-build
	python3 bench/latency/short_beside_long.py $(BUILD)/vintrale

clean:
	rm -rf build build-*
