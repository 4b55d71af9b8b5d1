// Console output on USART2 (PA2), 115200 baud, 8N1, blocking.
#pragma once

#include <stdint.h>

// Digits of the console's hexadecimal encoding, indexed by nibble.
static const char HEX_CHARS[17] = "0123456789ABCDEF";

void USART2_Init(void);
void UART_SendChar(char b);
void UART_SendStr(const char *string);
void UART_SendBufHex(const char *buf, uint16_t bufsize);
void UART_SendHex8(uint8_t num);
