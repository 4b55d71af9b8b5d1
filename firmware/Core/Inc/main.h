// Application: boot sequence and periodic frame transmission.
#pragma once

#include <stdint.h>

// Priority-group field values for a core with 4 priority bits: group n gives
// n bits of pre-emption priority.
#define NVIC_PRIORITYGROUP_0 ((uint32_t)0x00000007)  // 0 pre-emption, 4 sub-priority bits
#define NVIC_PRIORITYGROUP_1 ((uint32_t)0x00000006)  // 1 and 3
#define NVIC_PRIORITYGROUP_2 ((uint32_t)0x00000005)  // 2 and 2
#define NVIC_PRIORITYGROUP_3 ((uint32_t)0x00000004)  // 3 and 1
#define NVIC_PRIORITYGROUP_4 ((uint32_t)0x00000003)  // 4 pre-emption bits, no sub-priority

// Frame length in bytes: header, separator, counter and one zero byte.
#define taille_message 20

extern uint8_t channel_nb;
extern uint8_t adr_data_pipe_used;
extern uint8_t cptr;
extern uint8_t cptr_transmit;
extern uint8_t period_transmit;
extern const char entete_message[17];
extern uint8_t Message[taille_message];

extern "C" void SysTick_Handler(void);
