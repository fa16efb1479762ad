// An empty source, so that the modules of this project are libraries.
