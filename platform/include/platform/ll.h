// The platform layer in one include: register map, core operations and the
// peripheral operations the firmware uses.
#pragma once

#include "platform/cmsis_core.h"
#include "platform/device.h"
#include "platform/ll_bus.h"
#include "platform/ll_exti.h"
#include "platform/ll_gpio.h"
#include "platform/ll_pwr.h"
#include "platform/ll_rcc.h"
#include "platform/ll_spi.h"
#include "platform/ll_system.h"
#include "platform/ll_usart.h"
#include "platform/ll_utils.h"
