"""The services of the router simulator; fritzsim.py beside this folder starts them.

See README.md beside this folder for which module holds what.
"""
