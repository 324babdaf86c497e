# Stand-in (see rules.mk): nothing of the package machinery is needed.
