# Compiled into the host variant tuk-probe in place of the bootstrap. It
# starts the way the bootstrap does (Internals::TUK::BOOT first thing in a
# BEGIN block), reports what it sees there on standard output, one
# "name=hex" line each, and then does what PROBE_DO asks, so that tests can
# watch the host's phases and exit statuses:
#   begin-exit=N  exit N inside BEGIN     begin-die   die inside BEGIN
#   run-exit=N    exit N in the run phase run-die     die in the run phase
#   end-status=N  an END block sets $? to N
#   touch         write a file into a subdirectory of the private directory
#   child-env     also report the TUK_* variables a child process sees
# Built-in Perl only, like the bootstrap.

my %do;
END { $? = $do{'end-status'} if defined $do{'end-status'} }

BEGIN {
    Internals::TUK::BOOT() if defined &Internals::TUK::BOOT;
    $| = 1;
    %do = map { /\A([\w-]+)(?:=(.*))?\z/ ? ($1 => (defined $2 ? $2 : 1)) : () }
          split /,/, (defined $ENV{PROBE_DO} ? $ENV{PROBE_DO} : '');

    my %seen = (
        caret_x => $^X, zero => $0, version => $TUK::Forge::VERSION,
        argv => join("\0", @ARGV), argc => scalar(@ARGV),
        registered => join(' ', grep { defined &$_ } qw(DynaLoader::boot_DynaLoader Internals::TUK::BOOT)),
        boot_prototype => prototype('Internals::TUK::BOOT'),
    );
    $seen{"ENV:$_"} = $ENV{$_} for grep { /\A(?:TUK_\w+|LD_LIBRARY_PATH)\z/ } keys %ENV;
    if ($do{'child-env'}) {
        $seen{child_env} = join "\n", grep { /\ATUK_/ } split /\n/, `env`;
    }
    if ($do{touch}) {
        my $dir = "$ENV{TUK_TEMP}/inside";
        mkdir $dir;
        open(my $fh, '>', "$dir/file") or die "probe: $dir/file: $!\n";
        print {$fh} "x";
        close $fh;
    }
    print "$_=", unpack('H*', $seen{$_}), "\n" for grep { defined $seen{$_} } sort keys %seen;

    exit $do{'begin-exit'} if defined $do{'begin-exit'};
    die "probe: died in BEGIN\n" if $do{'begin-die'};
}

exit $do{'run-exit'} if defined $do{'run-exit'};
die "probe: died in the run phase\n" if $do{'run-die'};
print "ran=", unpack('H*', 'yes'), "\n";

__END__
