// The 3D view: the object with the template as its texture.
"use strict";
