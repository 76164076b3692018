package Quib::Trace;

# No "use strict" or "use warnings" here, on purpose: this module is loaded
# into the program being traced, and whatever it loaded would look like a
# module the program needs.

=head1 NAME

Quib::Trace - records what compiling a program really loads

=head1 SYNOPSIS

    QUIB_TRACE=/tmp/trace QUIB_TRACE_REQUIRE="POSIX.pm" \
        perl -I.../packer/lib -MQuib::Trace -c script.pl

=head1 DESCRIPTION

quib runs the program to be packed through C<perl -c> with this module
loaded first. Once the program has compiled (a C<CHECK> block; or at the
end, should the program exit while it compiles), it loads the module files
named in C<QUIB_TRACE_REQUIRE> (one per line; those the static scan found
but compiling did not load; failures are ignored), then writes into the
file C<QUIB_TRACE> one tab-separated line per fact:

    INC   <file as require names it>   <where it was loaded from>
    SO    <extension library loaded>
    DIR   <directory of the module search list>

Its own entry and its own directory are left out.

=cut

my $own_dir = __FILE__;
$own_dir =~ s{/Quib/Trace\.pm\z}{};
@INC = grep { ref $_ || $_ ne $own_dir } @INC;

my $written;

sub _write {
    return if $written++;
    my ($out) = ($ENV{QUIB_TRACE} || '') =~ /\A(.+)\z/s;    # untainted: -T scripts
    return unless defined $out;
    for my $file (split /\n/, $ENV{QUIB_TRACE_REQUIRE} || '') {
        my ($clean) = $file =~ /\A(.+)\z/s;
        eval { local $SIG{__WARN__} = sub { }; local $SIG{__DIE__}; require $clean };
    }
    delete $INC{'Quib/Trace.pm'};
    open my $fh, '>', $out or die "quib trace: cannot write $out: $!\n";
    for my $key (sort keys %INC) {
        my $value = $INC{$key};
        next unless defined $value && !ref $value;
        print {$fh} "INC\t$key\t$value\n";
    }
    print {$fh} "SO\t$_\n" for @DynaLoader::dl_shared_objects;
    print {$fh} "DIR\t$_\n" for grep { !ref $_ } @INC;
    close $fh or die "quib trace: cannot write $out: $!\n";
}

CHECK { _write() }
END   { _write() }

1;
