# cmake -P script: install, configure and build the consumers against the installed package only,
# run the constant check and see an absent name stop it with the lookup's report, then run
# wire_client under the installed simulator, judged by CHECK_WIRE (check_wire.cpp). In a cross
# build EMULATOR runs the programs of the target.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing but the scratch prefix may supply the package: no registry, no build tree.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G ${CONSUMER_GENERATOR}
  -DCMAKE_CXX_COMPILER=${CONSUMER_CXX}
  -DCMAKE_TOOLCHAIN_FILE=${CONSUMER_TOOLCHAIN}
  -DCMAKE_BUILD_TYPE=${CONSUMER_BUILD_TYPE}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
file(STRINGS ${build}/CMakeCache.txt found REGEX "^EveLayer_DIR:")
if(NOT found MATCHES "=${prefix}/")
  message(FATAL_ERROR "the package was not taken from ${prefix}: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${build})

execute_process(COMMAND ${EMULATOR} ${build}/consumer RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "consumer failed (${status})")
endif()

execute_process(COMMAND ${EMULATOR} ${build}/consumer __NO_SUCH_CONSTANT RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report ": eve_layer/displaysettings\\.cpp:[0-9]+: uint32_t DisplaySettings::operator\\[\\]\\(QString\\): Assertion `false' failed")
if(status EQUAL 0 OR NOT err MATCHES "${report}" OR NOT out STREQUAL "")
  message(FATAL_ERROR "an absent name did not stop the consumer with the report "
    "(status ${status})\nstdout: ${out}\nstderr: ${err}")
endif()
message("absent name: ${err}")

execute_process(COMMAND ${EMULATOR} ${CHECK_WIRE} ${prefix}/bin/evesim
    ${prefix}/${LIBDIR}/evesim/libevesim_shim.so ${build}/wire_client ${WORK_DIR}/wire
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the wire check failed (${status}):\n${err}")
endif()

# The stored calibration as an application loads it: from a file written here, into the
# simulated controller of each generation, read back equal to what the file holds; and files no
# application may apply, each refused with its reason.
set(values 4294932367 565 34116777 765 20207 4292759825)
set(general "[General]\n")
set(keys A B C D E F)
foreach(i RANGE 5)
  list(GET keys ${i} key)
  list(GET values ${i} value)
  string(APPEND general "Transform${key}=${value}\n")
endforeach()
set(made_for "\n[Calibration]\nChip=EVE_3\nHeight=272\nPanel=Size_43\nRotate=1\nTime=2026-12-18T17:51:39Z\nWidth=480\n")
set(calibration ${WORK_DIR}/calibration.conf)
file(WRITE ${calibration} "${general}${made_for}")
foreach(chip EVE_1 EVE_2 EVE_3)
  execute_process(COMMAND ${EMULATOR} ${prefix}/bin/evesim --chip ${chip} --
      ${EMULATOR} ${build}/calibration_client apply ${chip} ${calibration} ${values}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the stored calibration did not reach the registers on ${chip} "
      "(${status}):\n${out}${err}")
  endif()
endforeach()
message("stored calibration applied and read back on EVE_1, EVE_2, EVE_3")

string(REPLACE "Rotate=1" "Rotate=9" rotate_9 "${made_for}")
string(REPLACE "Width=480" "Width=0" width_0 "${made_for}")
string(REPLACE "TransformC=34116777" "TransformC=-5" negative "${general}")
string(REPLACE "TransformC=34116777" "TransformC=131072000" off_panel "${general}")
# file | contents | the reason's end
set(refusals
  "none|[General]\nTransformA=1\n| (TransformA to TransformF)"
  "negative|${negative}${made_for}|: TransformC is \"-5\", not an unsigned 32-bit number"
  "off-panel|${off_panel}${made_for}|onto the 480 x 272 panel"
  "rotate-9|${general}${rotate_9}|: Rotate=9 is no orientation (0 to 7)"
  "width-0|${general}${width_0}|: Width=0 is not the width of the panel Size_43 (480 x 272 px)")
foreach(refusal IN LISTS refusals)
  string(REPLACE "|" ";" fields "${refusal}")
  list(GET fields 0 name)
  list(GET fields 1 contents)
  list(GET fields 2 reason)
  file(WRITE ${WORK_DIR}/${name}.conf "${contents}")
  execute_process(COMMAND ${EMULATOR} ${build}/calibration_client refuse ${WORK_DIR}/${name}.conf
      "${reason}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: not refused as expected (${status}):\n${out}${err}")
  endif()
  message("${name}: ${out}")
endforeach()
