// The copying form of the trace getters (Automeasure_copyTrace).
#pragma once

// Registered with the engine's other entries.
void registerTraceCopyFunctions(void);
