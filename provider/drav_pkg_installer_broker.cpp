// Package installation provider: entry points arrive with the provider core.
