"""Runs the VORLEN library bridge when its module is importable by this
interpreter; shipped beside the program so that an interpreter without the
module on its default path can still be used."""
from kmq_vorlen.bridge import main

main()
