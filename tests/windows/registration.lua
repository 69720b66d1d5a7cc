-- registration.lua - the host program has loaded the DLL and called
-- register_in_engine; its one line on stdout is checked by the test itself.
local support = dofile(arg[0]:gsub("[^/\\]+$", "") .. "support.lua")
support.check(type(AutoRotate) == "function", "AutoRotate is a global function")
support.check(type(Deskew) == "function", "Deskew is a global function")
support.check(kelhost.eventname() == "Local\\QORVANTE_CANCELED_EVENT_" .. kelwin.pid(), "event name of this process")
support.check(kelwin.eventset() == false, "the host's event exists and starts unsignalled")
support.finish("registration")
