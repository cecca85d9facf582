// Thread stacks: the firmware asks for small stacks sized for the instrument;
// the host may need more (its minimum, and sanitizers' larger frames).
#pragma once
#include <cstddef>

// The smallest stack this host gets, in bytes.
std::size_t platform_thread_stack_min(void);
// The stack size to use for a request: at least the minimum, page-rounded.
std::size_t platform_thread_stack_size(std::size_t requested);
