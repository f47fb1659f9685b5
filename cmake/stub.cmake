# The stub: a small PE32 GUI executable that imports only system DLLs. Its
# entry is ProgramEntry; no C runtime start-up code, no exceptions, no RTTI.
set(STUB_FLAGS -Os -ffunction-sections -fno-exceptions -fno-rtti
               -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
               -fno-threadsafe-statics -Wall -Wextra)
target_compile_options(vorlix_core PRIVATE ${STUB_FLAGS})
target_compile_definitions(vorlix_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)

file(GLOB UI_SOURCES CONFIGURE_DEPENDS src/ui/*.cpp)
# The process entry and the dialogs, shared by the stub and its test variant.
add_library(vorlix_stub_main OBJECT src/container/startup.cpp ${UI_SOURCES})
target_compile_options(vorlix_stub_main PRIVATE ${STUB_FLAGS})
target_link_libraries(vorlix_stub_main PRIVATE vorlix_core)

# A stub: the entry, the dialogs and the core, with one way of searching DLLs.
function(vorlix_stub name dll_search)
  add_executable(${name} WIN32 $<TARGET_OBJECTS:vorlix_stub_main> ${dll_search} src/ui/sfxstub.rc)
  target_compile_options(${name} PRIVATE ${STUB_FLAGS})
  target_link_options(${name} PRIVATE -nostartfiles -Wl,-e,_ProgramEntry@0 -Wl,--gc-sections -s
                      -static-libgcc -mwindows -Wl,--dynamicbase -Wl,--nxcompat)
  target_link_libraries(${name} PRIVATE vorlix_core -lmsvcrt -lkernel32 -luser32 -lgdi32 -ladvapi32 -lgcc)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} SUFFIX .exe)
endfunction()

vorlix_stub(sfxstub src/container/dll_search.cpp)
# For the DLL-planting test only: the same stub with the DLL search left as
# the system has it, which must let a planted DLL in (and never ships).
if(VORLIX_TEST_STUBS)
  vorlix_stub(sfxstub-nohardening tests/stub/dll_search_open.cpp)
endif()

# The Windows console program that drives the stub in the end-to-end tests.
file(GLOB DRIVER_SOURCES CONFIGURE_DEPENDS tests/e2e/driver/*.cpp)
if(DRIVER_SOURCES)
  add_executable(e2edriver ${DRIVER_SOURCES})
  target_compile_options(e2edriver PRIVATE -O2 -Wall)
  target_link_options(e2edriver PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(e2edriver PRIVATE user32 gdi32 kernel32 advapi32)
endif()
