# The two commands:
#   make run   - install what is missing, build what the run needs (nrf24sim and the
#                board image to flash), run that image on the virtual board's emulated
#                Cortex-M4; ARGS="-t 10s --vcd board.vcd" passes options
#                (build/host/nrf24sim without the image runs the host build: the fast path)
#   make test  - install what is missing, build everything, run every test
#   make bench - the benchmarks: footprint, instructions and stack, speed, costs on
#                the board, an emulated hour, the 24-hour soak and a longer fuzz run
.PHONY: run test bench deps host host-all host-asan stm32 flash format clean

ARGS ?=

run: host stm32
	./build/host/nrf24sim build/stm32/nrf24_tx.elf $(ARGS)

# The sanitizer run: the models, the firmware on the board (board support) and
# the fault scenarios (on the host build) again under AddressSanitizer with leak
# detection and UndefinedBehaviorSanitizer, at -O1 (the host-asan preset). Left
# out there, for the time budget: the emulated scenarios (the same models;
# Unicorn is not instrumented), the firmware's own tests (the firmware runs the
# same paths on the board in the board-support tests and the scenarios), and
# the long scenarios (the unplug, ten minutes of loss, a whole poll budget with
# MISO low, the fast paths against every edge with no chip: five minutes under
# the sanitizers for paths the shorter scenarios and the radio tests already
# take).
ASAN_TESTS = core mcu radio native board_support scenarios

test: host-all stm32 host-asan
	ctest --preset host
	ctest --preset host-asan

BENCHMARKS = footprint cpu_figures speed world board_costs emulated_run soak

bench: deps stm32
	cmake --preset host >/dev/null
	cmake --build --preset host --target $(addprefix bench_,$(BENCHMARKS))
	@set -e; for b in $(BENCHMARKS); do echo "== bench_$$b"; ./build/host/bench/bench_$$b; echo; done
	cmake --build --preset host --target bench_fuzz

deps:
	@./scripts/install-deps.sh

# Only what `make run` runs: the firmware library and the tool.
host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host --target nrf24sim nrf24_fw

host-all: deps
	cmake --preset host >/dev/null
	cmake --build --preset host

host-asan: deps
	cmake --preset host-asan >/dev/null
	cmake --build --preset host-asan --target nrf24_fw $(addprefix test_,$(ASAN_TESTS))

stm32: deps
	cmake --preset stm32 >/dev/null
	cmake --build --preset stm32
	@echo "Target image build/stm32/nrf24_tx.elf (.hex .bin .map beside it):"
	@arm-none-eabi-size build/stm32/nrf24_tx.elf

# Flash a Nucleo-L476RG over its ST-LINK (OpenOCD, or st-flash if that is what you have).
flash: stm32
	cmake --build --preset stm32 --target flash

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
