#pragma once

// Registers the compiled icon set; safe to call more than once.
void registerIconResources();
