# Read by CTest after the discovered tests.
#
# The tests that drive the real program (under Xvfb, or as processes of its
# own) get minutes instead of the unit tests' minute. The ones that run two
# programs, a program and its plug-in sandbox, or one program started again
# and again, on an AT-SPI bus of their own stop their inner run after four or
# five minutes and print what it showed; their limit here lies above that, so
# that a hang ends as that failure with the window's contents, not as a bare
# timeout.
foreach(name IN LISTS test_ui_TESTS)
  if(name MATCHES "^ui\\.(SharingEndToEnd|SharedFolderEndToEnd|HostActivityEndToEnd|SharedCommentsEndToEnd|InboxEndToEnd|PluginEndToEnd|CommentsEndToEnd|StoreReplacedEndToEnd)\\.")
    set_tests_properties(${name} PROPERTIES TIMEOUT 360)
  elseif(name MATCHES "^ui\\.([A-Za-z]*EndToEnd[A-Za-z]*|DovuProgram)\\.")
    set_tests_properties(${name} PROPERTIES TIMEOUT 180)
  elseif(name MATCHES "^ui\\.[A-Za-z]*Windows\\.")
    # Two windows in one process over real TLS on loopback: the heaviest of
    # the widget tests (about 20 s on a machine loaded four times over).
    set_tests_properties(${name} PROPERTIES TIMEOUT 180)
  endif()
endforeach()

# The launch tests that start the real program on a display of their own
# (three starts, one per end signal) need minutes on two busy cores too.
foreach(name IN LISTS test_launch_TESTS)
  if(name MATCHES "^launch\\.ProgramOnADisplay\\.")
    set_tests_properties(${name} PROPERTIES TIMEOUT 180)
  endif()
endforeach()

# The tests that drive whole programs under Xvfb (two windows each, or the
# plug-in sandbox) take three of ctest's job slots, so that no more than two
# of them run at once beside the rest and a loaded machine does not starve
# their windows.
foreach(name
    ui.SharingEndToEnd.TwoProgramsOnOneDisplay
    ui.SharedFolderEndToEnd.TwoProgramsOnOneDisplay
    ui.SharedFolderEndToEnd.TypingInTheBackgroundWindow
    ui.SharedCommentsEndToEnd.TwoProgramsComment
    ui.HostActivityEndToEnd.TwoProgramsOnOneDisplay
    ui.InboxEndToEnd.TwoProgramsOnOneDisplay
    ui.PluginEndToEnd.InTheRealWindow)
  list(FIND test_ui_TESTS ${name} found)
  if(found GREATER -1)
    set_tests_properties(${name} PROPERTIES PROCESSORS 3)
  endif()
endforeach()
