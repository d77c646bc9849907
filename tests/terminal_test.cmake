# Runs the programs in a pseudo-terminal, as a user at a terminal or in a
# console window does, and checks what the terminal shows (recorded by
# pty_run.py). Under wine the program is alone on the console wine makes
# for it, so it runs as if an image had been dropped on it in Explorer.
#
# cmake -DPYTHON=python3 -DPTY_RUN=pty_run.py -DMEKTARN=exe -DD88CONV=exe
#       -DD88INFO=exe -DSAMPLE_RAW=image.img -DWORK=dir
#       [-DEMULATOR=wine-run.sh] -P terminal_test.cmake

file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/ディスク")
file(MAKE_DIRECTORY "${folder}")

# Runs a program in a terminal with the given locale; sets status and shown
# (what the terminal showed, control sequences and CRs removed).
function(run_in_terminal locale)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=${locale}
            "${PYTHON}" "${PTY_RUN}" "${WORK}/shown" 120 ${EMULATOR} ${ARGN}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result
    ERROR_VARIABLE err)
  file(READ "${WORK}/shown" text)
  set(status "${result}" PARENT_SCOPE)
  set(shown "${text}" PARENT_SCOPE)
  if(err)
    message(STATUS "${err}")
  endif()
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}:\n  got      ${actual}\n  expected ${expected}")
  endif()
endfunction()

function(expect_line what text line)
  string(FIND "${text}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no line \"${line}\" in:\n${text}")
  endif()
endfunction()

set(missing "${folder}/無い.d88")
set(cannot_open "ファイルをオープンできません.")
set(why "mektarn: ${missing}: cannot open: No such file or directory")

if(NOT EMULATOR)
  # A UTF-8 terminal shows the Shift_JIS line as the text it is.
  run_in_terminal(C.UTF-8 "${MEKTARN}" "${missing}")
  expect("UTF-8 terminal: status" "${status}" 1)
  expect("UTF-8 terminal: shown" "${shown}" "${cannot_open}\n${why}\n")

  # A terminal of another character set gets the bytes as they are.
  run_in_terminal(C "${MEKTARN}" "${missing}")
  expect("C terminal: status" "${status}" 1)
  file(READ "${WORK}/shown" shown_hex HEX)
  string(HEX "${why}" why_hex)
  expect("C terminal: shown" "${shown_hex}"
    "837483408343838b82f08349815b8376839382c582ab82dc82b982f12e0a${why_hex}0a")
  return()
endif()

set(wait "Press Enter to close this window.")

# Both lines of an open error and the kana of the path show as text in the
# console, whatever its code page; the verdict comes before the wait.
run_in_terminal(C.UTF-8 "${MEKTARN}" "${missing}")
expect("mektarn, missing image: status" "${status}" 1)
expect_line("mektarn, missing image" "${shown}" "${cannot_open}")
expect_line("mektarn, missing image" "${shown}" "${why}")
expect_line("mektarn, missing image" "${shown}"
  "Nothing was written: cannot open: No such file or directory")
string(FIND "${shown}" "${wait}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "mektarn, missing image: no wait for Enter in:\n${shown}")
endif()

# A drop on d88conv.exe writes NAME.d88 beside the image, then NAME (2).d88.
set(image "${folder}/ゲーム.img")
configure_file("${SAMPLE_RAW}" "${image}" COPYONLY)
foreach(name "ゲーム.d88" "ゲーム (2).d88")
  run_in_terminal(C.UTF-8 "${D88CONV}" "${image}")
  expect("d88conv drop, ${name}: status" "${status}" 0)
  expect_line("d88conv drop, ${name}" "${shown}" "Done: ${folder}/${name}")
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "d88conv drop: ${name} was not written")
  endif()
endforeach()
file(SHA256 "${folder}/ゲーム.d88" first)
file(SHA256 "${folder}/ゲーム (2).d88" second)
expect("d88conv drop: both images" "${second}" "${first}")

# A drop on d88info.exe shows the report, then waits.
run_in_terminal(C.UTF-8 "${D88INFO}" "${folder}/ゲーム.d88")
expect("d88info drop: status" "${status}" 0)
expect_line("d88info drop" "${shown}" "for mektarn: the MDAT data holds all 16 records")
string(FIND "${shown}" "records\n${wait}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "d88info drop: the report does not end in the wait:\n${shown}")
endif()
