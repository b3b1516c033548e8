# cmake -DMODEL=<file> -DSIZE=<bytes> -DSHA256=<hex> -P check_vad_model.cmake
# Fails, and removes the file, unless it is exactly the voice-activity model the program expects.
file(SIZE ${MODEL} size)
file(SHA256 ${MODEL} digest)
if(NOT size EQUAL SIZE OR NOT digest STREQUAL SHA256)
  file(REMOVE ${MODEL})
  message(FATAL_ERROR "The converted voice-activity model is not the expected one: ${size} bytes with "
    "SHA-256 ${digest}, expected ${SIZE} bytes with SHA-256 ${SHA256}. Check the Silero ONNX file that "
    "scripts/setup unpacked and tools/silero_vad_to_ggml.py.")
endif()
