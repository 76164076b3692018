# TUK::SetupProgname::set_progname: which file is the running program, from
# TUK_PROGNAME or $0, the current directory and PATH.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Cwd ();
use TukTest qw(scratch_dir spit);
use ZipFixture qw(runtime_dir);
use lib runtime_dir();
use TUK::SetupProgname;

my $dir = scratch_dir();
my $home = Cwd::getcwd();
chdir $dir or die "chdir: $!";
mkdir $_ for qw(bin1 bin2 temp sub);
spit("$dir/$_", "#!/bin/sh\n") for qw(bin2/tool tool bin2/onpath temp/onpath temp/ours here local-only sub/prog bin2/twice twice);
spit("$dir/bin1/onpath", '');    # empty files are never the program

# set_progname with TUK_PROGNAME (undef: unset), $0 and the starting value of
# $Progname; PATH and TUK_TEMP are fixed.
sub progname {
    my ($env, $zero, $start, $path) = @_;
    local %ENV = %ENV;
    if (defined $env) { $ENV{TUK_PROGNAME} = $env } else { delete $ENV{TUK_PROGNAME} }
    $ENV{PATH} = $path // "$dir/bin1:$dir/temp:$dir/bin2";
    $ENV{TUK_TEMP} = "$dir/temp";
    local $0 = $zero;
    local $TUK::SetupProgname::Progname = $start;
    TUK::SetupProgname::set_progname();
    return $TUK::SetupProgname::Progname;
}

subtest 'the PATH rules' => sub {
    my @cases = (
        # TUK_PROGNAME, $0, starting value, expected, why
        [undef, 'onpath', undef, "$dir/bin2/onpath",
         'a bare $0 found on PATH; an empty file and the private directory are passed over'],
        ['tool', 'x', 'x', "$dir/bin2/tool",
         'a bare TUK_PROGNAME present here is still looked for on PATH, and found there'],
        ['local-only', 'x', 'x', 'local-only', 'not on PATH: the bare name stays'],
        [undef, 'here', undef, 'here', 'with TUK_PROGNAME unset a bare name present here is taken'],
        ['sub/prog', 'x', 'x', 'sub/prog', 'a name with a directory part that names a file is taken'],
        ["$dir/here\nsecond line", 'x', 'x', "$dir/here", 'only the first line of TUK_PROGNAME'],
        [undef, 'absent', undef, 'absent', 'found nowhere: unchanged'],
        ['', 'onpath', undef, "$dir/bin2/onpath", 'an empty TUK_PROGNAME counts as unset: $0 is searched'],
        ['', 'x', 'here', 'here', 'and the name it had is tested here first'],
    );
    for my $case (@cases) {
        my ($env, $zero, $start, $expected, $why) = @$case;
        is progname($env, $zero, $start), $expected, $why;
    }
};

subtest 'where the bootstrap\'s own rules differ' => sub {
    is progname(undef, 'x', ''), '', 'an empty name is kept, not replaced by $0';
    is progname("$dir/temp/ours", 'x', 'x'), "$dir/temp/ours",
        'a name inside the private directory is not cut to its last component';
    is progname('twice', 'x', 'x', "$dir/bin2//"), "$dir/bin2/twice",
        'PATH entries are joined by File::Spec, which normalises them';
};

chdir $home;
done_testing;
