# Inserted before the bootstrap's __END__ in the host variant
# tuk-bootprobe: an END block, so it reports however the bootstrap's run
# ends (a usage message, an error raised again, a normal end), and before
# the bootstrap's own end-of-run block removes anything. It reports what
# the bootstrap settled, one "name=hex" line each on standard output.
END {
    my %seen = (
        progname => $__tuk_pl::progname, tuk_temp => $__tuk_pl::tuk_temp,
        zero => $0, caret_x => $^X, version => $TUK::Forge::VERSION,
    );
    $seen{"ENV:$_"} = $ENV{$_} for grep { /\A(?:TUK_\w+|LD_LIBRARY_PATH)\z/ } keys %ENV;
    print STDOUT "$_=", unpack('H*', $seen{$_}), "\n" for grep { defined $seen{$_} } sort keys %seen;
}
