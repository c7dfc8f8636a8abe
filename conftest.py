"""The repository's tests and examples run from the build tree, where the installed package's
pytest11 entry point is absent: load the kestrix plugin here (a no-op when the entry point
already did, since both register it under the module's name) and pytester for plugin tests."""

pytest_plugins = ["pytester", "kestrix.testing.plugin"]
