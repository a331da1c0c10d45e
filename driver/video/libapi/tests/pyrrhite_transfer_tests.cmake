# Tests of the frame buffers, transfers, status, colour space, enables and the
# diagnostic dump (included from the library's CMakeLists.txt).
set(_xfer_dir ${CMAKE_CURRENT_LIST_DIR})
tl_add_test(pyrrhite_xfer_test
            SOURCES ${_xfer_dir}/pyrrhite_xfer_capture_test.cpp ${_xfer_dir}/pyrrhite_xfer_playout_test.cpp
                    ${_xfer_dir}/pyrrhite_xfer_cards_test.cpp ${_xfer_dir}/pyrrhite_xfer_fixture.h
            LIBS pyrrhite_core)
tl_add_test(pyrrhite_status_test
            SOURCES ${_xfer_dir}/pyrrhite_status_test.cpp ${_xfer_dir}/pyrrhite_xfer_fixture.h
            LIBS pyrrhite_core)
# An independent host application: the shared library through ctypes.
if(NOT TL_SANITIZE AND NOT TL_M32)
  add_test(NAME pyrrhite_xfer_host_app
           COMMAND python3 ${_xfer_dir}/pyrrhite_xfer_host.py $<TARGET_FILE:pyrrhite>)
  set_tests_properties(pyrrhite_xfer_host_app PROPERTIES TIMEOUT 300)
  # Two cards played out in turn from one thread, as a host does it.
  add_test(NAME pyrrhite_two_cards_host_app
           COMMAND python3 ${_xfer_dir}/pyrrhite_two_cards_host.py $<TARGET_FILE:pyrrhite>)
  set_tests_properties(pyrrhite_two_cards_host_app PROPERTIES TIMEOUT 300
                       ENVIRONMENT PYRRHITE_SIM_CARDS=2)
endif()
