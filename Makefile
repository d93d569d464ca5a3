# A thin wrapper around CMake for newcomers: `make run` converts the example tune (it needs only a
# compiler and CMake), `make test` runs every test, in a normal build and under AddressSanitizer
# and UndefinedBehaviorSanitizer. Every build here treats warnings as errors (TONEMILL_WERROR).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-normal test-sanitize clean web test-web package packages

all: build

# The Debian packages that the goals named need, installed when missing by tools/install-packages
# (which holds the one list, by group; nothing runs when all are there). `make PACKAGES= ...`
# leaves the packages alone.
PACKAGE_GROUP_test = test
PACKAGE_GROUP_test-normal = test
PACKAGE_GROUP_test-sanitize = test
PACKAGE_GROUP_package = package
PACKAGE_GROUP_web = web
PACKAGE_GROUP_test-web = web
PACKAGE_GROUP_fuzz = fuzz
PACKAGE_GROUP_fuzz-build = fuzz
PACKAGE_GROUP_fuzz-smoke = fuzz
PACKAGE_GROUP_bench = bench
PACKAGE_GROUP_limits = bench
PACKAGES ?= program $(sort $(foreach goal,$(MAKECMDGOALS),$(PACKAGE_GROUP_$(goal))))

packages:
	$(if $(PACKAGES),tools/install-packages $(PACKAGES))

build: packages
	cmake -S . -B $(BUILD) -DTONEMILL_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tonemill examples/tune.psg $(BUILD)/tune.wav

test: test-normal test-sanitize

# The packages (CPack): $(BUILD)/tonemill_VERSION_ARCH.deb and $(BUILD)/tonemill-VERSION-Linux.tar.gz,
# each with the program, the manual page, the header, both libraries, tonemill.pc and the CMake package.
package: build
	cd $(BUILD) && cpack

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: packages
	cmake -S . -B $(SANITIZE_BUILD) -DTONEMILL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DTONEMILL_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Fuzzing (fuzz/): `make fuzz` runs every target for FUZZ_SECONDS, `make fuzz-smoke` briefly, as
# CI does. Both fail on any finding.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20

.PHONY: fuzz fuzz-build fuzz-smoke

fuzz-build: packages
	cmake -S . -B $(FUZZ_BUILD) -DTONEMILL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONEMILL_FUZZ=ON -DTONEMILL_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WEB_BUILD)

# Benchmarks (bench/): the micro-benchmarks, then the whole-run table of bench/run_benchmarks.sh.
BENCH_BUILD ?= build-bench

.PHONY: bench

bench: packages
	cmake -S . -B $(BENCH_BUILD) -DTONEMILL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DTONEMILL_BENCH=ON -DTONEMILL_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/tonemill_bench
	bench/run_benchmarks.sh $(BENCH_BUILD)

# Time and peak memory on the worst inputs (up to 4.3 GB of output under /tmp at a time).
.PHONY: limits
limits: packages
	cmake -S . -B $(BENCH_BUILD) -DTONEMILL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DTONEMILL_BENCH=ON -DTONEMILL_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/limits.sh $(BENCH_BUILD)

# The page (web/): `make web` compiles the converter to WebAssembly with Emscripten (emcmake)
# and writes the static site to build-web/site/; `node web/serve.mjs` serves it on 127.0.0.1.
# `make test-web` compares the module's conversions under node and in headless Chromium with
# the native binary's (web/test/; run `npm ci` in web/ first).
WEB_BUILD ?= build-web
WEB_SITE_FILES = web/index.html web/style.css web/app.mjs web/picture.mjs web/pitch.mjs web/songs.mjs web/tonemill.mjs web/worker.mjs \
  web/zip.mjs web/player.worklet.js web/sw.js web/manifest.webmanifest web/icon.svg \
  web/messages.mjs web/state.mjs web/view.mjs web/words.mjs web/library.mjs web/workers.mjs web/sound.mjs web/downloads.mjs \
  web/files.mjs
# Emscripten's JavaScript optimiser needs Debian's node-acorn, which a Node.js from elsewhere
# does not look for.
WEB_NODE_PATH = /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

# liblhasa's C sources for the page, from Debian's source package (apt-get source needs a deb-src
# entry in the apt sources; tools/install-packages adds one). Only its orig tarball is unpacked.
LHASA_SOURCE ?= $(WEB_BUILD)/lhasa

$(LHASA_SOURCE)/lib/public/lhasa.h: | packages
	rm -rf $(LHASA_SOURCE) && mkdir -p $(LHASA_SOURCE)/download
	cd $(LHASA_SOURCE)/download && apt-get source --download-only lhasa
	tar -xf $(LHASA_SOURCE)/download/lhasa_*.orig.tar.* -C $(LHASA_SOURCE) --strip-components=1

# libFLAC's sources for the page, from Debian's source package `flac` of the very version whose
# libFLAC the program links (libflac-dev's), so that the page's FLAC bytes are the program's;
# unpacked again when that version changes (debian-version names the one unpacked). Only its
# orig tarball is unpacked; cmake/flac_web.cmake builds the library alone from it.
FLAC_SOURCE ?= $(WEB_BUILD)/flac

.PHONY: flac-source
flac-source: | packages
	@want=$$(dpkg-query -W -f='$${Version}' libflac-dev) && \
	if [ "$$(cat $(FLAC_SOURCE)/debian-version 2>/dev/null)" != "$$want" ]; then \
	  echo "unpacking flac $$want's sources into $(FLAC_SOURCE)" && \
	  rm -rf $(FLAC_SOURCE) && mkdir -p $(FLAC_SOURCE)/download && \
	  (cd $(FLAC_SOURCE)/download && apt-get source --download-only "flac=$$want") && \
	  tar -xf $(FLAC_SOURCE)/download/flac_*.orig.tar.* -C $(FLAC_SOURCE) --strip-components=1 && \
	  echo "$$want" > $(FLAC_SOURCE)/debian-version; \
	fi

# The site's service worker names its cache after the site's files, so that a new build replaces it.
web: packages $(LHASA_SOURCE)/lib/public/lhasa.h flac-source
	emcmake cmake -S . -B $(WEB_BUILD) -DTONEMILL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DTONEMILL_TESTS=OFF \
	  -DLHASA_SOURCE_DIR=$(abspath $(LHASA_SOURCE)) -DFLAC_SOURCE_DIR=$(abspath $(FLAC_SOURCE))
	NODE_PATH=$(WEB_NODE_PATH) cmake --build $(WEB_BUILD) -j $(JOBS)
	rm -rf $(WEB_BUILD)/site
	mkdir -p $(WEB_BUILD)/site
	cp $(WEB_SITE_FILES) $(WEB_BUILD)/tonemill-core.mjs $(WEB_BUILD)/tonemill-core.wasm $(WEB_BUILD)/site/
	cd $(WEB_BUILD)/site && version=$$(ls | grep -vx sw.js | xargs cat | sha1sum | cut -c1-16) && \
	  sed -i "s/^const VERSION = .*/const VERSION = '$$version';/" sw.js

test-web: build web
	node web/test/node_test.mjs $(BUILD)/tonemill
	node web/test/browser_test.mjs $(BUILD)/tonemill
