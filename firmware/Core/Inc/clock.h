// Clock tree (80 MHz from the MSI through the PLL) and the periodic tick.
#pragma once

void SystemClock_Config_80M(void);
// Starts the SysTick interrupt every periode_en_ticks core clock cycles.
void mySystick(unsigned int periode_en_ticks);
