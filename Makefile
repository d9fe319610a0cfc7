# Wraps CMake. Every target first makes sure the Debian packages the build needs are
# there: installed with apt-get when run as root, otherwise the one line to run.

BUILD     ?= build
SANITIZE  ?= build-sanitize
JOBS      ?= $(shell nproc)
PACKAGES  := cmake g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev \
             libsdl2-dev libncurses-dev dosbox libzstd-dev libcli11-dev libedf-dev libgpiod-dev libpng-dev \
             chromium dosfstools mtools man-db groff-base dpkg-dev file time clang libclang-rt-dev lintian

PREFIX    ?= /usr/local

.PHONY: all deps build run test sanitize fuzz demo dos bench install package clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/platform/linux/nightbeacon

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DNB_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS) -LE nosanitize

# Every fuzz target of tests/fuzz for FUZZ_SECONDS each (clang, libFuzzer and the
# sanitizers), from its seeds and from what earlier runs kept in $(BUILD)/fuzz-corpus/.
# A crash stops here, its input left in $(BUILD)/fuzz-corpus/.
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := recording edf_replay log_report whatif_set
fuzz: deps
	tests/fuzz/run_fuzzers.sh build $(CURDIR) $(abspath $(BUILD))/fuzz-clang clang++ "$(FUZZ_TARGETS:%=%_fuzz)"
	@for t in $(FUZZ_TARGETS); do \
	  echo "== $$t: $(FUZZ_SECONDS) s"; \
	  tests/fuzz/run_fuzzers.sh run $(abspath $(BUILD))/fuzz-clang/tests/fuzz/$${t}_fuzz $(CURDIR)/tests/fuzz/seeds/$$t \
	    $(FUZZ_SECONDS) $(abspath $(BUILD))/fuzz-corpus/$$t || exit 1; \
	done

# A whole synthetic night on the virtual PC; the log and its report stay in $(BUILD)/demo.
demo: build
	@mkdir -p $(BUILD)/demo && rm -f $(BUILD)/demo/somna.out
	@cd $(BUILD)/demo && ../platform/sim/nightbeacon-sim --summary --no-screen ../../examples/night.scn 2>summary.txt; \
	  code=$$?; cat somna.out; echo; echo "log: $(BUILD)/demo/somna.out"; cat summary.txt; [ $$code = 0 ] || exit $$code
	@cd $(BUILD)/demo && ../tools/nightbeacon-report somna.out -o night.html >report.txt; \
	  code=$$?; cat report.txt; echo "Open $(BUILD)/demo/night.html in a browser to see the night."; exit $$code

# One main-loop pass (Google Benchmark), the timed eight-hour night (with and without
# the screen; BASELINE_SIM=path/to/older/nightbeacon-sim times that build in turn), one
# button read on the Linux PC (Google Benchmark), the Linux program's tick drift, wait
# accuracy and CPU share, its pace with a 125 Hz joystick (CPU share at rest and
# moving, time from a report to the pass that takes it; BASELINE_PACE=path/to/an/older
# pace_bench_program measures that build in turn), the report of a million-line log,
# the recording writer's size for an eight-hour night and its longest stall at the
# real pace, a what-if grid of 24 runs over an eight-hour recording, the score of a
# night against its hypnogram, and a what-if of 100 runs over a six-hour EDF night
# scored against its hypnogram.
bench: build
	./$(BUILD)/bench/pass_bench
	bench/night.sh ./$(BUILD)/platform/sim/nightbeacon-sim examples/night.scn $(BASELINE_SIM)
	./$(BUILD)/bench/linux/button_read_bench
	./$(BUILD)/bench/linux/linux_bench ./$(BUILD)/platform/linux/nightbeacon
	./$(BUILD)/bench/linux/pace_bench ./$(BUILD)/bench/linux/pace_bench_program 20 $(BASELINE_PACE)
	bench/report.sh ./$(BUILD)/tools/nightbeacon-report
	./$(BUILD)/bench/linux/recording_bench $(BUILD)
	./$(BUILD)/bench/sync_bench $(BUILD) examples/night.scn
	bench/whatif.sh ./$(BUILD)/tools/nightbeacon-whatif ./$(BUILD)/bench/whatif_night
	./$(BUILD)/bench/score_bench
	bench/whatif_edf.sh ./$(BUILD)/tools/nightbeacon-whatif ./$(BUILD)/tests/hypnogram/make_staged_night

# NIGHTBCN.COM, the real-mode DOS program, in $(BUILD).
dos: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) --target nightbcn_com -j $(JOBS)
	@ls -l $(BUILD)/NIGHTBCN.COM

# The programs, man pages, docs and examples under $(PREFIX) (make install PREFIX=/some/dir).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# $(BUILD)/nightbeacon_VERSION_ARCH.deb
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake
	@ls $(BUILD)/nightbeacon_*.deb

clean:
	rm -rf $(BUILD) $(SANITIZE)
