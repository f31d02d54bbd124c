# Read by CTest after the discovered tests. The tests that drive whole
# programs under Xvfb (two windows each, or the plug-in sandbox) take three
# of ctest's job slots, so that no more than two of them run at once beside
# the rest and a loaded machine does not starve their windows.
foreach(name
    ui.SharingEndToEnd.TwoProgramsOnOneDisplay
    ui.SharedFolderEndToEnd.TwoProgramsOnOneDisplay
    ui.SharedFolderEndToEnd.TypingInTheBackgroundWindow
    ui.SharedCommentsEndToEnd.TwoProgramsComment
    ui.InboxEndToEnd.TwoProgramsOnOneDisplay
    ui.PluginEndToEnd.InTheRealWindow)
  set_tests_properties(${name} PROPERTIES PROCESSORS 3)
endforeach()
