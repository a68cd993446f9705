// The result viewer: the saved template, its zoom, the run's messages.
"use strict";
