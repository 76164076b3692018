# Inserted before the bootstrap's __END__ in the host variant
# tuk-bootprobe: after the bootstrap's own run-phase code, reports what it
# settled, one "name=hex" line each on standard output.
{
    my %seen = (
        progname => $__tuk_pl::progname, tuk_temp => $__tuk_pl::tuk_temp,
        quiet => $__tuk_pl::quiet, zero => $0, caret_x => $^X,
        version => $TUK::Forge::VERSION, argv => join("\0", @ARGV),
    );
    $seen{"ENV:$_"} = $ENV{$_} for grep { /\A(?:TUK_\w+|LD_LIBRARY_PATH)\z/ } keys %ENV;
    $| = 1;
    print "$_=", unpack('H*', $seen{$_}), "\n" for grep { defined $seen{$_} } sort keys %seen;
}
