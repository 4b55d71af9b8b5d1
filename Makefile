# The two commands:
#   make run   - install what is missing, build both presets, run the firmware on the virtual board
#   make test  - install what is missing, build both presets, run every test
.PHONY: run test deps host stm32 flash format clean

run: host stm32
	./build/host/nrf24sim

test: host stm32
	ctest --preset host

deps:
	@./scripts/install-deps.sh

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host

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
