// The nRF24L01+ driver module with its four private register primitives
// exported under C names, for tests of what each one puts on the wire.
#include "../../../firmware/Core/Src/nrf24.cpp"

extern "C" {

uint8_t probe_ReadReg(uint8_t reg) { return nRF24_ReadReg(reg); }

void probe_WriteReg(uint8_t reg, uint8_t value) { nRF24_WriteReg(reg, value); }

void probe_ReadMBReg(uint8_t reg, uint8_t *pBuf, uint8_t count) {
  nRF24_ReadMBReg(reg, pBuf, count);
}

void probe_WriteMBReg(uint8_t reg, const uint8_t *pBuf, uint8_t count) {
  nRF24_WriteMBReg(reg, pBuf, count);
}

}  // extern "C"
