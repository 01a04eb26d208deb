# Updates from the real program, end to end. The program is built a second time with test values
# for its update settings: the manifest on a loopback HTTPS server of the test (a fixed port, so
# the tests that use it take turns), the test key of tests/fixtures/updater/e2e/, and a stand-in
# for the program that a Debian upgrade installs. Only config.cpp is compiled again for it; its
# object comes before the libraries, so the program's own configuration is never linked in.
set(update_e2e_port 47613)
add_executable(update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/update_stand_in.c)

file(READ ${PROJECT_BINARY_DIR}/host/config/generated/config_values.h update_e2e_values)
file(READ ${PROJECT_SOURCE_DIR}/tests/fixtures/updater/e2e/release.pub.b64 update_e2e_key)
string(STRIP "${update_e2e_key}" update_e2e_key)
foreach(setting "QUILLET_UPDATE_ENDPOINT;https://127.0.0.1:${update_e2e_port}/files/latest.json"
                "QUILLET_UPDATE_PUBKEY;${update_e2e_key}"
                "QUILLET_INSTALLED_PROGRAM;$<TARGET_FILE:update_stand_in>")
  list(GET setting 0 name)
  list(GET setting 1 value)
  string(REPLACE "\"${${name}}\"" "\"${value}\"" update_e2e_values "${update_e2e_values}")
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/update-e2e/config_values.h CONTENT "${update_e2e_values}")

add_executable(quillet_update_e2e ${PROJECT_SOURCE_DIR}/host/config/config.cpp ${PROJECT_SOURCE_DIR}/host/app/main.cpp)
target_include_directories(quillet_update_e2e PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/update-e2e)
# The same libraries as the program's own, so the two builds cannot drift apart.
get_target_property(update_e2e_libraries quillet LINK_LIBRARIES)
target_link_libraries(quillet_update_e2e PRIVATE ${update_e2e_libraries})
add_dependencies(quillet_update_e2e update_stand_in)

# Two more builds for the run against Debian's own PackageKit: the installed 6.0.0 and the 6.1.0
# that updates it, both starting the program where their package installs it.
set(real_packagekit_program /usr/lib/quillet-e2e/quillet)
foreach(version 6.0.0 6.1.0)
  string(REPLACE "$<TARGET_FILE:update_stand_in>" "${real_packagekit_program}" values "${update_e2e_values}")
  string(REPLACE "kVersion = \"6.0.0\"" "kVersion = \"${version}\"" values "${values}")
  string(REPLACE "." ";" parts "${version}")
  list(GET parts 1 minor)
  string(REPLACE "kVersionMinor = 0;" "kVersionMinor = ${minor};" values "${values}")
  string(REPLACE "." "_" name "${version}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/update-e2e-${name}/config_values.h CONTENT "${values}")
  add_executable(quillet_update_e2e_${name} ${PROJECT_SOURCE_DIR}/host/config/config.cpp ${PROJECT_SOURCE_DIR}/host/app/main.cpp)
  target_include_directories(quillet_update_e2e_${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/update-e2e-${name})
  target_link_libraries(quillet_update_e2e_${name} PRIVATE ${update_e2e_libraries})
endforeach()

# The release tool's checks with the same test configuration, so that scripts/release signs for
# the test key and the e2e program's version.
add_executable(quillet_release_check_e2e ${PROJECT_SOURCE_DIR}/host/config/config.cpp
                                         ${PROJECT_SOURCE_DIR}/host/services/updater/release_check.cpp)
target_include_directories(quillet_release_check_e2e PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/update-e2e)
get_target_property(release_check_libraries quillet-release-check LINK_LIBRARIES)
target_link_libraries(quillet_release_check_e2e PRIVATE ${release_check_libraries})
add_dependencies(quillet_update_e2e quillet_release_check_e2e)

# The release tool on its own: keys, refusals and the manifest it writes.
add_test(NAME release_tool COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release_tool_test.sh $<TARGET_FILE:quillet_release_check_e2e>
                                   $<TARGET_FILE:update_stand_in>)
set_tests_properties(release_tool PROPERTIES LABELS e2e TIMEOUT 120)

# Each scenario in a session of its own; the test CA is in the system's trust store only while
# with_test_ca.sh runs.
foreach(scenario AppImageUpdate DebianThroughPackageKit RefusedPackages DebianThroughRealPackageKit)
  set(wrapper)
  if(scenario STREQUAL "DebianThroughRealPackageKit")
    set(wrapper ${CMAKE_CURRENT_SOURCE_DIR}/with_private_system_bus.sh)
  endif()
  add_test(NAME updates_${scenario}
           COMMAND ${wrapper} ${run_in_session} ${CMAKE_CURRENT_SOURCE_DIR}/with_test_ca.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/updates_test.py $<TARGET_FILE:quillet_update_e2e>
                   $<TARGET_FILE:update_stand_in> ${update_e2e_port} ${PROJECT_SOURCE_DIR}/test-artifacts/e2e ${scenario}
                   $<TARGET_FILE:quillet_release_check_e2e> $<TARGET_FILE:quillet_update_e2e_6_0_0>
                   $<TARGET_FILE:quillet_update_e2e_6_1_0>)
  # SKIP_RETURN_CODE: the real PackageKit run needs root.
  set_tests_properties(updates_${scenario} PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK update_e2e_port
                                                      SKIP_RETURN_CODE 77)
endforeach()
# The real PackageKit run installs and removes a package on this machine; the package test too.
set_property(TEST updates_DebianThroughRealPackageKit package_install APPEND PROPERTY RESOURCE_LOCK debian_packages)
