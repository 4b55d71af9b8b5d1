# Cross toolchain for the STM32L476RG (Cortex-M4F, hard-float ABI).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# The compiler checks would try to link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MCU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# Link-time optimisation: the platform layer's operations are general, and
# only across modules can the compiler see the constant arguments the
# firmware passes them.
# -fno-ipa-reference-addressable keeps the firmware's configuration variables
# (channel_nb, period_transmit, ...) as variables in RAM, where a debugger and
# the emulator's tests read them, instead of folding them into the code.
set(LTO_FLAGS "-flto -fno-ipa-reference-addressable")
set(CMAKE_C_FLAGS_INIT "${MCU_FLAGS} -ffunction-sections -fdata-sections ${LTO_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${MCU_FLAGS} -ffunction-sections -fdata-sections ${LTO_FLAGS}")
# Archives of LTO objects need the plugin-aware archiver.
set(CMAKE_AR arm-none-eabi-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-none-eabi-gcc-ranlib CACHE FILEPATH "")
# -g: GDB's source view of the image; the debug sections stay in the ELF and
# never reach the flashed .bin/.hex, so the image itself is the same.
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os -g")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -g")
# newlib-nano; no libstdc++: the firmware uses no C++ library at all. GCC 12
# has no -nostdlib++, so the image is linked through the C driver, which adds
# no C++ library (the toolchain ships none). No start files either: the
# start-up module is the C runtime's start (data, bss, initialiser arrays).
# `main` is kept a function of its own (LTO would fold it into the reset
# path): debuggers and the emulator's tests stop there.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${MCU_FLAGS} -specs=nano.specs -nostartfiles ${LTO_FLAGS} -Wl,--gc-sections -Wl,--undefined=main -fcallgraph-info=su")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
