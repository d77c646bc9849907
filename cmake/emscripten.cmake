# Compiles for the browser (WebAssembly) with the Emscripten that is on the
# PATH: Debian's package (apt-get install emscripten) or any other install.
# Its own toolchain file lies beside emcc, wherever a link to emcc leads.
find_program(MEKTARN_EMCC emcc)
if(NOT MEKTARN_EMCC)
  message(FATAL_ERROR "emcc was not found (on Debian: apt-get install emscripten)")
endif()
get_filename_component(mektarn_emscripten_root "${MEKTARN_EMCC}" REALPATH)
get_filename_component(mektarn_emscripten_root "${mektarn_emscripten_root}" DIRECTORY)
include("${mektarn_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
