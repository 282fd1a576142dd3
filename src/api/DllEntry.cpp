// Load and unload entry of the shared library.
