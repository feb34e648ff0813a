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
