# Thin wrapper around CMake. `make` builds the four programs (nothing else)
# and converts a sample file in place; `make check` builds and runs the whole
# test suite, once plainly and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. JOBS sets the parallel jobs of builds and tests.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# CMake's own makefiles run below this one; keep their directory chatter out.
MAKEFLAGS += --no-print-directory

.PHONY: all build build-tests demo check test test-sanitize tsan bench fuzz install uninstall package clean

all: demo

# The four programs alone: the test binaries are left out of this build
# (`build-tests` turns them on in the same folder).
build:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

# Converts a copy of a CR NL sample to NL line ends and shows both.
demo: build
	mkdir -p $(BUILD)/demo
	cp samples/letter.txt $(BUILD)/demo/letter.txt
	@echo "--- before:"; od -c $(BUILD)/demo/letter.txt | head -4
	$(BUILD)/release/bin/eolmend -rm -V $(BUILD)/demo/letter.txt
	@echo "--- after:"; od -c $(BUILD)/demo/letter.txt | head -4

check: test test-sanitize

# The tests need GoogleTest; asking for them makes a missing one an error.
build-tests:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=ON
	cmake --build $(BUILD)/release -j $(JOBS)

test: build-tests
	ctest --test-dir $(BUILD)/release $(CTEST_FLAGS)

test-sanitize:
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEOLTOOLS_SANITIZE=ON -DEOLTOOLS_TESTS=ON
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)/sanitize $(CTEST_FLAGS)

# The tests of more than one thread (labelled `threads`) under
# ThreadSanitizer, the programs they run included; a report ends the process
# that makes it, which fails the test.
tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEOLTOOLS_TSAN=ON -DEOLTOOLS_TESTS=ON
	cmake --build $(BUILD)/tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" ctest --test-dir $(BUILD)/tsan -L threads $(CTEST_FLAGS)

bench:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_BENCH=ON -DEOLTOOLS_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/bin/engines_bench
	$(BUILD)/bench/bin/scan_bench

# Runs every fuzz target for FUZZ_SECONDS (built with clang++ in $(BUILD)/fuzz).
FUZZ_SECONDS ?= 600
fuzz:
	BUILD=$(BUILD) fuzz/run.sh $(FUZZ_SECONDS)

# The install records what it put under PREFIX in the installation itself,
# so `make uninstall PREFIX=...` needs no build folder (`make clean` may have
# removed it) and removes the folders the install created.
install: build
	packaging/install-tree install $(BUILD)/release $(PREFIX)

uninstall:
	packaging/install-tree uninstall $(PREFIX)

# The Debian package, eoltools_VERSION_ARCH.deb, in $(BUILD)/package.
package: build
	cpack -G DEB --config $(BUILD)/release/CPackConfig.cmake -B $(BUILD)/package

clean:
	rm -rf $(BUILD)

# Cross build and whole test suite for ARCH=arm64, s390x or i386 with
# Debian's cross compilers, in $(BUILD)/cross-ARCH; arm64 and s390x run
# under qemu-user, i386 natively. See cmake/cross/prepare.sh for what the
# machine needs.
.PHONY: cross
cross:
	@test -n "$(ARCH)" || { echo "make cross ARCH=arm64|s390x|i386"; exit 2; }
	JOBS=$(JOBS) cmake/cross/prepare.sh $(ARCH) $(BUILD)/cross-$(ARCH)
	cmake -S . -B $(BUILD)/cross-$(ARCH)/build -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=ON \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/cross/$(ARCH).cmake \
	      -DEOLTOOLS_CROSS_SYSROOT=$(abspath $(BUILD)/cross-$(ARCH)/sysroot)
	cmake --build $(BUILD)/cross-$(ARCH)/build -j $(JOBS)
	ctest --test-dir $(BUILD)/cross-$(ARCH)/build $(CTEST_FLAGS)

# The native Windows build, 64-bit, with Debian's mingw-w64 compilers and
# everything linked in, in $(BUILD)/windows: the four programs in bin/ and
# eoltools-VERSION-win64.zip beside it. `make windows-check` runs the whole
# suite in that build under Wine. See cmake/windows/prepare.sh for what the
# machine needs.
WINDOWS = $(BUILD)/windows
.PHONY: windows windows-check
windows:
	JOBS=$(JOBS) cmake/windows/prepare.sh $(WINDOWS)
	cmake -S . -B $(WINDOWS)/build -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=ON \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain.cmake \
	      -DEOLTOOLS_WINDOWS_DIR=$(abspath $(WINDOWS))
	cmake --build $(WINDOWS)/build -j $(JOBS)
	cmake/windows/package.sh $(WINDOWS)

# The check builds, beside the Windows build, the Linux black-box harness
# in $(WINDOWS)/blackbox: the same tables of runs, the Windows programs of
# $(WINDOWS)/bin started under Wine in their place.
windows-check: windows
	cmake -S . -B $(WINDOWS)/blackbox -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=ON \
	      -DEOLTOOLS_TEST_WINDOWS_PROGRAMS=$(abspath $(WINDOWS))/bin \
	      -DEOLTOOLS_TEST_WINDOWS_PROBES=$(abspath $(WINDOWS))/build/tests/bin \
	      -DEOLTOOLS_TEST_WINE_RUNNER=$(abspath $(WINDOWS))/wine.sh \
	      -DEOLTOOLS_TEST_TIME_SCALE=3
	cmake --build $(WINDOWS)/blackbox -j $(JOBS)
	cmake/windows/check.sh $(WINDOWS) $(CTEST_FLAGS)
