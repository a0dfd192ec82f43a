"""The cphr module: .cphr containers from Python through libcphr (its calls are not written yet)."""
