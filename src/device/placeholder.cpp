// The controller side lives here.
