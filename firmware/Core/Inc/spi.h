// SPI1, the link to the transceiver.
#pragma once

void SPI1_Init(void);
