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

# Each scenario in a session of its own; the test CA is in the system's trust store only while
# with_test_ca.sh runs.
foreach(scenario AppImageUpdate DebianThroughPackageKit RefusedPackages)
  add_test(NAME updates_${scenario}
           COMMAND ${run_in_session} ${CMAKE_CURRENT_SOURCE_DIR}/with_test_ca.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/updates_test.py $<TARGET_FILE:quillet_update_e2e>
                   $<TARGET_FILE:update_stand_in> ${update_e2e_port} ${PROJECT_SOURCE_DIR}/test-artifacts/e2e ${scenario})
  set_tests_properties(updates_${scenario} PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK update_e2e_port)
endforeach()
