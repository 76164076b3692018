# Exit statuses pass through the script host unchanged: an exit inside the
# bootstrap's BEGIN work ends the parse phase with its value, END blocks
# cannot change the status afterwards, and uncaught errors fail.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use HostTest qw(variant run_host host_env);

my $probe = variant('tuk-probe');
my $base = scratch_dir();

my @cases = (
    { do => '',                          status => 0, ran => 1 },
    { do => 'begin-exit=3',              status => 3 },
    { do => 'begin-exit=3,end-status=7', status => 3, why => 'END changing $? is ignored' },
    { do => 'begin-exit=0',              status => 0 },
    { do => 'begin-exit=0,end-status=9', status => 0 },
    { do => 'end-status=9',              status => 0, ran => 1 },
    { do => 'run-exit=5',                status => 5 },
    { do => 'run-exit=5,end-status=1',   status => 5 },
    # With $! and $? at 0 an uncaught error fails with 255: BOOT leaves no
    # errno behind from a private directory that already existed.
    { do => 'begin-die', status => 255, err => qr/\Aprobe: died in BEGIN\nBEGIN failed--/ },
    { do => 'run-die',   status => 255, err => qr/\Aprobe: died in the run phase\n\z/ },
);

for my $case (@cases) {
    my $name = ($case->{do} || 'a normal end') . ($case->{why} ? " ($case->{why})" : '');
    subtest $name => sub {
        my $run = run_host($probe, env => host_env($base, PROBE_DO => $case->{do}));
        ok !$run->{timed_out}, 'ended';
        is $run->{report}{version}, '1.037', 'the probe ran after BOOT';
        is $run->{status}, $case->{status}, 'status' or diag $run->{err};
        like $run->{err}, $case->{err} // qr/\A\z/, 'standard error';
        is $run->{report}{ran}, ($case->{ran} ? 'yes' : undef),
            $case->{ran} ? 'the run phase ran' : 'no run phase code ran';
    };
}

done_testing;
