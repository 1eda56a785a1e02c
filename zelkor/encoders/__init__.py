"""Encoders of cardinality and pseudo-Boolean constraints."""
