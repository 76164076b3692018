package QuibTest;

=head1 NAME

QuibTest - running quib and the archives it writes, for the packer's tests

=head1 DESCRIPTION

=over

=item C<quib(\@args, %run_program_options)>

Runs build/bin/quib (packer/quib when the build has none) and returns
L<TukTest/run_program>'s result.

=item C<write_files($dir, name =E<gt> text, ...)>

Writes fixture files below C<$dir>, making directories as needed; returns
C<$dir>.

=item C<read_archive($path)>

The zip as an Archive::Zip object (dies when it cannot be read).

=item C<run_archive($archive, %opt)>

Starts a program archive the way a packed executable's runtime does, with
the system perl: C<TUK-E<gt>import> extracts it into a private directory and
runs its entry script (t/lib/run-archive.pl). Options: C<args>, C<env>,
C<cwd>, C<temp> (the private directory, made if missing), C<inc> (entries
put into C<@INC> first; "HOOK" stands for a search hook of its own).

=item C<data_file($name)>

The path of a fixture in packer/t/data.

=back

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES);
use File::Basename qw(dirname);
use File::Path qw(make_path);
use TukTest qw(source_dir bin run_program spit);

our @EXPORT_OK = qw(quib quib_path write_files read_archive run_archive runtime_dir packer_lib
                    data_file);

sub data_file { return source_dir() . "/packer/t/data/$_[0]" }

sub runtime_dir { return source_dir() . '/runtime' }
sub packer_lib  { return source_dir() . '/packer/lib' }

sub quib_path {
    my $built = bin('quib');
    return -x $built ? $built : source_dir() . '/packer/quib';
}

sub quib {
    my ($args, %opt) = @_;
    return run_program([ quib_path(), @$args ], timeout => 300, %opt);
}

sub write_files {
    my ($dir, @pairs) = @_;
    while (my ($name, $text) = splice @pairs, 0, 2) {
        make_path(dirname("$dir/$name"));
        spit("$dir/$name", $text);
    }
    return $dir;
}

sub read_archive {
    my ($path) = @_;
    my $zip = Archive::Zip->new;
    $zip->read($path) == AZ_OK or die "cannot read the archive $path";
    return $zip;
}

sub run_archive {
    my ($archive, %opt) = @_;
    my $temp = $opt{temp} // die 'run_archive needs a private directory';
    unless (-d $temp) { make_path($temp); chmod 0700, $temp }
    my $starter = source_dir() . '/packer/t/lib/run-archive.pl';
    return run_program([ $^X, '-I' . runtime_dir(), $starter, $archive, @{ $opt{args} || [] } ],
        cwd => $opt{cwd},
        env => { TUK_TEMP => $temp, TUK_PROGNAME => undef, TUK_CLEAN => undef, TUK_APP_REUSE => undef,
                 QUIB_TEST_INC => join("\n", @{ $opt{inc} || [] }), %{ $opt{env} || {} } });
}

1;
