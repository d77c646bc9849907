# Runs the built mektarn as a user would and checks the exact bytes of its
# console streams, which the in-process tests cannot see: on Windows each
# line must end in CR LF there, while every output file stays binary.
#
# cmake -DMEKTARN=exe -DSAMPLE=image -DMAKE_SAMPLE=exe -DWORK=dir -DEOL=LF|CRLF
#       [-DEMULATOR=program] -P cli_test.cmake
# Leaves WORK/hashes.txt with the SHA-256 of every output file, so that
# two builds can be compared.

if(EOL STREQUAL "CRLF")
  set(eol "0d0a")
else()
  set(eol "0a")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/in" "${WORK}/out")

# Runs mektarn in WORK/out; sets status, out_hex and err_hex.
function(run)
  execute_process(
    COMMAND ${EMULATOR} "${MEKTARN}" ${ARGN}
    WORKING_DIRECTORY "${WORK}/out"
    RESULT_VARIABLE result
    OUTPUT_FILE "${WORK}/stdout"
    ERROR_FILE "${WORK}/stderr")
  file(READ "${WORK}/stdout" out HEX)
  file(READ "${WORK}/stderr" err HEX)
  set(status "${result}" PARENT_SCOPE)
  set(out_hex "${out}" PARENT_SCOPE)
  set(err_hex "${err}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}:\n  got      ${actual}\n  expected ${expected}")
  endif()
endfunction()

# Hex of text lines, each ended as the platform's console ends them.
function(lines_hex var)
  set(hex "")
  foreach(line IN LISTS ARGN)
    string(HEX "${line}" line_hex)
    string(APPEND hex "${line_hex}${eol}")
  endforeach()
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

run()
expect("no argument: status" "${status}" 1)
lines_hex(usage "Usage: mektarn [d88file]")
expect("no argument: stderr" "${err_hex}" "${usage}")
expect("no argument: stdout" "${out_hex}" "")

run("${WORK}/in/missing.d88")
expect("missing image: status" "${status}" 1)
# The Shift_JIS line, byte for byte, then the line that says why.
lines_hex(why "mektarn: ${WORK}/in/missing.d88: cannot open: No such file or directory")
expect("missing image: stderr" "${err_hex}"
  "837483408343838b82f08349815b8376839382c582ab82dc82b982f12e${eol}${why}")
expect("missing image: stdout" "${out_hex}" "")

# A sample image under a name in kana, as such disks are often named.
set(kana "${WORK}/in/サンプル.d88")
configure_file("${SAMPLE}" "${kana}" COPYONLY)
run("${kana}")
expect("sample: status" "${status}" 0)
expect("sample: stderr" "${err_hex}" "")
set(names GUN01.BIN GUN02.BIN)
set(progress "GUN01.BIN was created." "GUN02.BIN was created.")
foreach(k RANGE 0 16)
  if(k LESS 10)
    set(k "0${k}")
  endif()
  list(APPEND names "MDAT${k}")
  list(APPEND progress "MDAT${k} is created.")
endforeach()
lines_hex(expected_out ${progress})
expect("sample: stdout" "${out_hex}" "${expected_out}")

set(hashes "")
foreach(name IN LISTS names)
  if(NOT EXISTS "${WORK}/out/${name}")
    message(FATAL_ERROR "sample: ${name} was not written")
  endif()
  file(SHA256 "${WORK}/out/${name}" hash)
  string(APPEND hashes "${hash}  ${name}\n")
endforeach()
file(WRITE "${WORK}/hashes.txt" "${hashes}")

# Every file written, but GUN01.BIN holds the zeros of a missing sector:
# the process ends with status 2, not the 0 of a clean run.
execute_process(COMMAND ${EMULATOR} "${MAKE_SAMPLE}" --without 5.4 "${WORK}/in/worn.d88"
  RESULT_VARIABLE made)
expect("worn sample: made" "${made}" 0)
run("${WORK}/in/worn.d88")
expect("worn sample: status" "${status}" 2)
lines_hex(worn_err
  "mektarn: GUN01.BIN: warning: track 5 (C 2, H 1) R 4: not in the image"
  "mektarn: GUN01.BIN: warning: sectors missing, only 19712 of 20224 bytes were read from the image")
expect("worn sample: stderr" "${err_hex}" "${worn_err}")
expect("worn sample: stdout" "${out_hex}" "${expected_out}")

# Progress lines that cannot be written end the run with status 1.
if(EXISTS /dev/full AND NOT EMULATOR)
  execute_process(
    COMMAND "${MEKTARN}" "${kana}"
    WORKING_DIRECTORY "${WORK}/out"
    RESULT_VARIABLE result
    OUTPUT_FILE /dev/full
    ERROR_VARIABLE err)
  expect("stdout full: status" "${result}" 1)
  expect("stdout full: stderr" "${err}" "mektarn: standard output: cannot write: No space left on device\n")
endif()
